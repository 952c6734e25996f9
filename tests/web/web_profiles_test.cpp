// Browser profile folders per client name, with suffixes while in use.
#include <gtest/gtest.h>

#include "host/web/web_profiles.h"

namespace {

// Every byte that is not an ASCII letter or digit becomes an underscore. The apostrophe and space
// become "_", the two UTF-8 bytes of "å" become "__", and dots and slashes cannot climb out of the
// parent folder.
TEST(WebProfiles, FolderNameKeepsOnlyAsciiLettersAndDigits) {
    EXPECT_EQ(mv::profile_folder_name("Anna's PC 2"), "Anna_s_PC_2");
    EXPECT_EQ(mv::profile_folder_name("G\xC3\xA5rd"), "G__rd");
    EXPECT_EQ(mv::profile_folder_name("../..\\x"), "______x");
    EXPECT_EQ(mv::profile_folder_name(""), "");
}

// While a name is held, further claims get -2, -3 and so on. A released folder is handed out again
// before any new suffix: a comes back while b and c are held, then b.
TEST(WebProfiles, SuffixesWhileANameIsInUse) {
    const std::string parent = "/tmp/mv-profiles-test";
    const std::string a = mv::claim_profile_in(parent, "Anna");
    const std::string b = mv::claim_profile_in(parent, "Anna");
    const std::string c = mv::claim_profile_in(parent, "Anna");
    EXPECT_EQ(a, parent + "/Anna");
    EXPECT_EQ(b, parent + "/Anna-2");
    EXPECT_EQ(c, parent + "/Anna-3");
    EXPECT_EQ(mv::claim_profile_in(parent, "Bo"), parent + "/Bo");
    mv::release_profile(a);
    EXPECT_FALSE(mv::profile_claimed(a));
    EXPECT_EQ(mv::claim_profile_in(parent, "Anna"), a);
    mv::release_profile(b);
    EXPECT_EQ(mv::claim_profile_in(parent, "Anna"), b);
    mv::release_profile("/never/claimed");
    for (const std::string& d : {a, b, c, parent + "/Bo"}) mv::release_profile(d);
    EXPECT_FALSE(mv::profile_claimed(c));
}

}  // namespace
