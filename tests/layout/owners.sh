#!/bin/bash
# The process-wide records are written only by their owners: the writable access of
# each record is used only in the folders and files named here (and in tests).
set -u
root=$1
status=0
check() {
    local accessor=$1
    shift
    local uses
    uses=$(cd "$root" && grep -rln --include='*.cpp' --include='*.h' "\b$accessor()" \
        platform support core netmail nodes bbs app setup phone msgtool)
    for file in $uses; do
        local allowed=0
        for owner in "$@"; do
            [[ $file == $owner* ]] && allowed=1
        done
        if [[ $allowed == 0 ]]; then
            echo "$file writes through $accessor(); only $* may"
            status=1
        fi
    done
}
check MutableMailerConfig core/mailerconfig.
check MutableMessageContext netmail/message. app/run.cpp msgtool/
check MutableRunContext core/runcontext. app/ msgtool/
check MutableUtilConfig core/utilconfig. setup/
exit $status
