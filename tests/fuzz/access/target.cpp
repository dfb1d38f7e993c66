// Folder access decisions on any text: no crash or undefined behaviour, a
// reason that says something whenever the answer is "others can write", and
// the two roles ordered: whatever lets others change a folder on the way to
// code (rename or remove what it holds, change its list) also lets them
// change a folder that holds code.
#include "fuzz.h"
#include "core/access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view sddl = fuzz::text(data, size);
    auto holds = zelq::othersCanWrite(sddl, zelq::FolderRole::holdsCode);
    auto leads = zelq::othersCanWrite(sddl, zelq::FolderRole::leadsToCode);
    fuzz::check(!holds || !holds->empty(), "a refusal names its reason", {sddl});
    fuzz::check(!leads || !leads->empty(), "a refusal names its reason", {sddl});
    fuzz::check(!leads || holds.has_value(), "on the way to code writable means holding code writable",
                {sddl, leads.value_or("")});
    return 0;
}
