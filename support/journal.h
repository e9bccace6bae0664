// A run's intent, for a run that changes several files that must change together
// (counters in records others hold open, a state file, a marker line in a log):
// written whole and put in place in one step before anything changes, done step by
// step, removed at the end. A run that finds one left behind by a run that was
// killed or failed completes it first: every step is done only where it is not done
// yet, so nothing is lost and nothing is done twice.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A file put in the place of path whole, in one step.
struct JournalFile {
    std::string path;
    std::string contents;
};

// Bytes of a record written in place: at offset of path, before becomes after.
struct JournalWrite {
    std::string path;
    int64_t offset = 0;
    std::string before;
    std::string after;
};

// A line appended to a file others append to (a log), at or after position from
// (the file's size when the intent was made): everything before from is what the
// line stands for.
struct JournalAppend {
    std::string path;
    int64_t from = 0;
    std::string line;
    // Where line is large (records by the thousand): a file of its own its bytes are
    // kept in, written whole and on the disk before the journal, the journal naming
    // it with their size and sum, so that the bytes are not copied into the journal
    // as text. Reading the journal reads them back; the caller removes the file
    // after the journal.
    std::string keptIn = {};
    // keptIn is in place already, holding line whole and on the disk from keptAt
    // on: the caller wrote it a piece at a time, so as not to hold the bytes beside
    // what they are made from, and may keep the bytes of several appends in it.
    bool keptWritten = false;
    int64_t keptAt = 0;
    // line is whole records (a history's): appended a block of at most this many bytes
    // (whole records) at a time, never a record cut, so that the bytes need not be in
    // memory at once; 0: in one write. Blocks found in the file behind the last one
    // found are done; a piece of the next one at the file's end (a run killed while
    // writing it) is taken back before it is written again.
    size_t block = 0;
    // With keptWritten and block: line may be left empty, the bytes read from keptIn a
    // block at a time; their size and their sum (KeptSum) as they were written. Kept
    // bytes of an append in blocks are kept packed, block by block (AppendKeptBlock).
    int64_t keptSize = -1;
    uint64_t keptSum = 0;
};

// A block of an append in blocks as its kept file holds it: its runs of zero bytes
// (most of a record's fields) packed, behind the packed size; at the end of out.
void AppendKeptBlock(std::string& out, const char* bytes, size_t n);

// The sum the journal keeps of kept bytes, taken a piece at a time as they are
// written.
struct KeptSum {
    uint64_t sum = 14695981039346656037ULL;
    char pending[8] = {}; // the bytes of a word not yet whole
    size_t inWord = 0;
    void Add(const char* bytes, size_t n);
    uint64_t Value() const;
};

// Done in this order: the files, the writes, the appends.
struct Journal {
    std::vector<JournalFile> files;
    std::vector<JournalWrite> writes;
    std::vector<JournalAppend> appends;
};

enum class JournalStep { None, File, Write, Append };

// What completing a journal found.
struct JournalOutcome {
    // Writes whose place held neither the bytes before nor those after (someone else
    // changed the record meanwhile): left as they are.
    std::vector<size_t> neither;
    // Writes whose file is gone (or too short to hold the record): not made.
    std::vector<size_t> missing;
    // For each append: where its line stands in the file, and the position from
    // which that line stands for what the file holds (from, or 0 where the file
    // was cut below from meanwhile: all of it came after the intent). Lines between
    // these two were added by others after the intent was made.
    struct Appended {
        int64_t from = 0;
        int64_t at = 0;
        int64_t takenBack = 0; // appends in blocks: the bytes of a cut one taken back
    };
    std::vector<Appended> appended;
    JournalStep failed = JournalStep::None; // the step that failed
    size_t failedIndex = 0;                 // which of its kind
};

// Writes the journal beside path, waits until it is on the disk and puts it in its
// place in one step. A journal already there belongs to another run and refuses the
// new one (5), unless next is set: the run's next intent takes the place of its own
// current one. First every file the journal is to put in place is tried: a name
// taken by a directory, or a place where the file written beside it cannot be made,
// refuses the journal. The files appends keep their bytes in are written first (a
// next intent names other ones than the current journal's). On failure nothing is
// left behind.
int PlaceJournal(const std::string& path, const Journal& journal, bool next = false);
// The journal at path: 2 when there is none, 100 when it is damaged.
int ReadJournal(const std::string& path, Journal& journal);
// Does what the journal says where it is not done yet: a file put in place unless
// it already holds its contents; a write made only where the old bytes are still
// there; a line appended unless it already stands at or after its position. held:
// files the caller holds open (read and write), under the names the journal gives
// them, used instead of opening them again. Stops at the first step that fails
// (out.failed); the journal stays then, for the next run to complete.
int CompleteJournal(const Journal& journal, JournalOutcome& out,
                    const std::map<std::string, plat::File*>& held = {});
// The file of the step that failed (out.failed), for the sysop.
std::string FailedPath(const Journal& journal, const JournalOutcome& out);
// Removes the journal once completed; 0 also when there is none.
int RemoveJournal(const std::string& path);
