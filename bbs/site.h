// /SITE: the site text and location the mailer announces, rotated through the pairs
// of SiteInfo.txt, least used first, by rewriting the SITE and LOCATION lines of the
// mailer's configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kSiteTextMax = 40;
constexpr size_t kSiteRecordSize = 84;
// Retries while the mailer holds its configuration, one second apart.
constexpr int kConfigReplaceRetries = 5;

struct SitePair {
    std::string site;
    std::string location;
    uint16_t uses = 0;
};

// /SITE.
void RotateSiteInfo();
// SiteInfo.txt into KVXUTiL.SIT (both in the program directory) when the compiled
// file is older; the counters start again at 0.
void CompileSiteInfo();
// The first pair with the fewest uses, its counter raised in KVXUTiL.SIT; an empty
// pair when there is none.
SitePair SelectSiteInfo();
// The pairs of a SiteInfo.txt text (lines end with CR LF or LF).
std::vector<SitePair> ParseSiteInfo(const std::string& text);
