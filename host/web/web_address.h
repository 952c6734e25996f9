// Turning what a user typed into the address bar into an address to open,
// and the check that keeps client-sent addresses to ordinary web pages.
#ifndef MV_HOST_WEB_WEB_ADDRESS_H
#define MV_HOST_WEB_WEB_ADDRESS_H

#include <string>

namespace mv {

// The search site that answers "/html/?q=" with a plain HTML result page.
extern const char* const search_host;
// The start page when an app names none.
extern const char* const default_start_url;

// Trimmed text to an address: empty gives about:blank, anything with "://"
// or starting "about:" stays, words become a search, the rest gets http://
// (IPv4, localhost, a colon) or https:// in front.
std::string normalize_url(const std::string& text);

// True for addresses a client may open: http://, https:// (any case) and
// about:blank. Everything else (file:, chrome:, devtools:, view-source:, ...)
// could read the host's files or change the browser's settings.
bool client_address_allowed(const std::string& url);

}  // namespace mv

#endif
