// Browser profile folders: one per client name, with "-2", "-3", ... while
// web sources of the same name run at once. The process-wide set of folders
// in use (web_profiles) is guarded by web_profiles_mutex, which is held only
// here and never together with another lock.
#ifndef MV_HOST_WEB_WEB_PROFILES_H
#define MV_HOST_WEB_WEB_PROFILES_H

#include <string>

namespace mv {

// The client's name with every byte that is not an ASCII letter or digit as '_'.
std::string profile_folder_name(const std::string& client_name);

// Picks the first of base, base-2, base-3, ... that no running source uses
// and marks it as used; base is data_dir() + "/webb/" + the folder name
// (data_dir runs under the lock: it may create folders), or parent + "/" +
// the folder name.
std::string claim_profile(const std::string& client_name);
std::string claim_profile_in(const std::string& parent, const std::string& client_name);

// Marks the folder as free again; an unknown folder does nothing.
void release_profile(const std::string& dir);

// True while the folder is claimed.
bool profile_claimed(const std::string& dir);

}  // namespace mv

#endif
