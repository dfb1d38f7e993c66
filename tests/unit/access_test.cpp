#include "core/access.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace {

using zelq::FolderRole;
using zelq::othersCanWrite;

#define TI "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

// Each descriptor judged in both roles: as the folder that holds the
// runtime's code, and as a folder on the way to it. `reason` is the expected
// answer for the first role ("" when nobody else may write).
struct Row {
    const char* name;
    const char* sddl;
    const char* reason;
    bool writableOnTheWay;
};

class FolderAccess : public testing::TestWithParam<Row> {};

TEST_P(FolderAccess, OnlyTheSystemAndAdministratorsMayChangeIt) {
    const Row& r = GetParam();
    auto holds = othersCanWrite(r.sddl, FolderRole::holdsCode);
    if (*r.reason) {
        ASSERT_TRUE(holds) << r.sddl;
        EXPECT_EQ(*holds, r.reason);
    } else {
        EXPECT_FALSE(holds) << *holds;
    }
    EXPECT_EQ(othersCanWrite(r.sddl, FolderRole::leadsToCode).has_value(), r.writableOnTheWay) << r.sddl;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, FolderAccess,
    testing::Values(
        Row{"Program Files as Windows sets it",
            "O:" TI "G:" TI "D:PAI(A;;FA;;;" TI ")(A;CIIO;GA;;;" TI ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)"
            "(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
            "(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)",
            "", false},
        Row{"a runtime folder inheriting from Program Files",
            "O:SYG:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIIOID;GA;;;CO)"
            "(A;OICIID;0x1200a9;;;AC)",
            "", false},
        Row{"the test rig's administrators-only list", "O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", "", false},
        Row{"owner given by number", "O:S-1-5-32-544D:P(A;OICI;FA;;;S-1-5-18)", "", false},
        Row{"an empty access list lets nobody in", "O:SYD:P", "", false},
        Row{"users may write attributes only", "O:SYD:P(A;OICI;0x100;;;BU)", "", false},
        Row{"a denying entry is not weighed",
            "O:BAD:P(D;OICI;FA;;;BU)(A;OICI;0x1301bf;;;BU)", "BU is granted 0x10006", true},
        Row{"the system drive's root: users add folders and modify what they make",
            "O:" TI "G:" TI "D:PAI(A;OICIIO;GA;;;CO)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;BA)"
            "(A;;0x1301bf;;;BA)(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)(A;OICIIO;GXGR;;;BU)(A;;0x1200a9;;;BU)",
            "AU is granted 0x40010000 in what it holds", false},
        Row{"a user's own folder", "O:S-1-5-21-1004336348-1177238915-682003330-1001G:S-1-5-21-1004336348-1177238915-682003330-513"
            "D:P(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)(A;OICI;FA;;;SY)",
            "its owner S-1-5-21-1004336348-1177238915-682003330-1001 may change its access list", true},
        Row{"a user owns it, and OWNER RIGHTS take the owner's implicit rights away",
            "O:S-1-5-21-1-2-3-1001D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;OW)", "", false},
        Row{"OWNER RIGHTS that leave the owner the access list",
            "O:S-1-5-21-1-2-3-1001D:PAI(A;OICI;FA;;;SY)(A;;0x1200a9;;;OW)(A;;WD;;;OW)", "OW is granted 0x40000", true},
        Row{"OWNER RIGHTS only for what the folder holds",
            "O:S-1-5-21-1-2-3-1001D:PAI(A;OICI;FA;;;SY)(A;OICIIO;0x1200a9;;;OW)",
            "its owner S-1-5-21-1-2-3-1001 may change its access list", true},
        Row{"OWNER RIGHTS of an administrators' folder", "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)", "", false},
        Row{"users may change files in it, not the folder", "O:SYD:P(A;OICI;FA;;;SY)(A;OIIO;FW;;;BU)",
            "BU is granted 0x6 in what it holds", false},
        Row{"authenticated users may modify, in letters", "O:BAD:AI(A;OICIID;SDGRGWGX;;;AU)",
            "AU is granted 0x40010000", true},
        Row{"everyone may remove entries", "O:SYD:(A;;DT;;;WD)", "WD is granted 0x40", true},
        Row{"interactive users may rename the folder", "O:SYD:(A;;SD;;;IU)", "IU is granted 0x10000", true},
        Row{"a user may rewrite the access list", "O:SYD:(A;;RCWD;;;S-1-5-21-1-2-3-1001)",
            "S-1-5-21-1-2-3-1001 is granted 0x40000", true},
        Row{"users may add folders beside it", "O:SYD:(A;;0x1200ad;;;AU)", "AU is granted 0x4", false},
        Row{"no access list: everyone may", "O:BAG:BA", "it has no access list: everyone may change it", true},
        Row{"an access list turned off", "O:BAD:NO_ACCESS_CONTROL", "it has no access list: everyone may change it", true},
        Row{"no owner", "D:P(A;OICI;FA;;;SY)", "its security descriptor names no owner", true},
        Row{"an entry with rights nobody knows", "O:SYD:(A;;ZZ;;;BU)", "its access list cannot be read", true},
        Row{"an unfinished entry", "O:SYD:(A;;FA;;;BU", "its security descriptor cannot be read", true},
        Row{"not a descriptor", "Administrators only", "its security descriptor cannot be read", true}),
    RowName{});

TEST(SecretFile, IsForSystemTheAdministratorsAndTheUserAloneInheritingNothing) {
    const char* user = "S-1-5-21-1004336348-1177238915-682003330-1001";
    std::string sddl = zelq::secretFileSddl(user);
    EXPECT_EQ(sddl, "D:P(A;;FR;;;S-1-5-21-1004336348-1177238915-682003330-1001)(A;;FA;;;SY)(A;;FA;;;BA)");
    // Judged as a folder's list would be: nobody but SYSTEM and the
    // Administrators can change what it guards, the user included.
    EXPECT_FALSE(othersCanWrite("O:BA" + sddl, FolderRole::holdsCode));
}

// Each list lets in SYSTEM and the Administrators only, with the rights and
// inheritance its object needs, and takes nothing from a parent.
TEST(AdminsOnly, EachObjectGetsItsOwnProtectedList) {
    EXPECT_EQ(zelq::adminsOnlySddl(zelq::AdminsOnly::folder), "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(zelq::adminsOnlySddl(zelq::AdminsOnly::file), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    EXPECT_EQ(zelq::adminsOnlySddl(zelq::AdminsOnly::object), "D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    for (auto what : {zelq::AdminsOnly::folder, zelq::AdminsOnly::file})
        EXPECT_FALSE(othersCanWrite("O:BA" + zelq::adminsOnlySddl(what), FolderRole::holdsCode));
}

}  // namespace
