// The runtime calls our handlers and we call its objects through vtable slots
// only, so every method we use must sit in its published slot. The expected
// IIDs, slots and values come from the interface table written from
// Microsoft's reference (tests/fixtures/standin/webview2.tsv), not from wv2.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/webview/wv2.h"
#include "tests/support/case_name.h"
#include "wv2ref.h"
#include "wv2table.h"

using namespace zelq::wv2;
namespace table = zelq::wv2table;

namespace {

// g++ (Itanium C++ ABI) stores a pointer to a virtual member function as
// 1 + the byte offset of its vtable entry.
template <class F>
long slotOf(F f) {
    static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t raw[2];
    std::memcpy(raw, &f, sizeof raw);
    return long((raw[0] - 1) / ptrdiff_t(sizeof(void*)));
}

const table::Method* tableMethod(std::string_view owner, std::string_view name) {
    for (const auto& m : table::methods)
        if (owner == m.owner && name == m.name) return &m;
    return nullptr;
}

const table::Interface* tableInterface(std::string_view name) {
    for (const auto& i : table::interfaces)
        if (name == i.name) return &i;
    return nullptr;
}

std::string iidText(const GUID& g) {
    char s[40];
    std::snprintf(s, sizeof s, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return s;
}

struct Slot {
    const char* name;
    const char* owner;
    const char* method;
    long actual;
};
// A failing row prints as its name, not as bytes.
void PrintTo(const Slot& s, std::ostream* os) { *os << s.name; }

}  // namespace

#define SLOT(I, m) Slot{#I "::" #m, #I, #m, slotOf(&I::m)}

// Every method the program calls, and the Invoke of every handler it implements.
const Slot called[] = {
    SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller),
    SLOT(ICoreWebView2Environment, get_BrowserVersionString),
    SLOT(ICoreWebView2Controller, get_IsVisible),
    SLOT(ICoreWebView2Controller, put_IsVisible),
    SLOT(ICoreWebView2Controller, get_Bounds),
    SLOT(ICoreWebView2Controller, put_Bounds),
    SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor),
    SLOT(ICoreWebView2Controller, MoveFocus),
    SLOT(ICoreWebView2Controller, get_ParentWindow),
    SLOT(ICoreWebView2Controller, put_ParentWindow),
    SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
    SLOT(ICoreWebView2Controller, Close),
    SLOT(ICoreWebView2Controller, get_CoreWebView2),
    SLOT(ICoreWebView2, get_Settings),
    SLOT(ICoreWebView2, get_Source),
    SLOT(ICoreWebView2, Navigate),
    SLOT(ICoreWebView2, NavigateToString),
    SLOT(ICoreWebView2, add_PermissionRequested),
    SLOT(ICoreWebView2, remove_PermissionRequested),
    SLOT(ICoreWebView2, add_ProcessFailed),
    SLOT(ICoreWebView2, remove_ProcessFailed),
    SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
    SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated),
    SLOT(ICoreWebView2, ExecuteScript),
    SLOT(ICoreWebView2, Reload),
    SLOT(ICoreWebView2, PostWebMessageAsJson),
    SLOT(ICoreWebView2, PostWebMessageAsString),
    SLOT(ICoreWebView2, add_WebMessageReceived),
    SLOT(ICoreWebView2, remove_WebMessageReceived),
    SLOT(ICoreWebView2, get_BrowserProcessId),
    SLOT(ICoreWebView2, Stop),
    SLOT(ICoreWebView2, add_NavigationCompleted),
    SLOT(ICoreWebView2, remove_NavigationCompleted),
    SLOT(ICoreWebView2Environment5, add_BrowserProcessExited),
    SLOT(ICoreWebView2Environment5, remove_BrowserProcessExited),
    SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess),
    SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus),
    SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke),
    SLOT(ICoreWebView2BrowserProcessExitedEventHandler, Invoke),
    SLOT(ICoreWebView2Settings, put_IsScriptEnabled),
    SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled),
    SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled),
    SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled),
    SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled),
    SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
    SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed),
    SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled),
    SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_IsUserInitiated),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_State),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, GetDeferral),
    SLOT(ICoreWebView2Deferral, Complete),
    SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind),
    SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke),
    SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
    SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
    SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
    SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke),
    SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke),
    SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke),
    SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments),
    SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments),
    SLOT(ICoreWebView2EnvironmentOptions, get_Language),
    SLOT(ICoreWebView2EnvironmentOptions, put_Language),
    SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion),
    SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion),
    SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount),
    SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount),
};

// The last method wv2.h declares for each interface: the vtable must reach as
// far as the published one, with every slot before it in place.
const Slot last[] = {
    SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable),
    SLOT(ICoreWebView2Environment5, remove_BrowserProcessExited),
    SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId),
    SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke),
    SLOT(ICoreWebView2BrowserProcessExitedEventHandler, Invoke),
    SLOT(ICoreWebView2Controller, get_CoreWebView2),
    SLOT(ICoreWebView2, remove_WindowCloseRequested),
    SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, GetDeferral),
    SLOT(ICoreWebView2Deferral, Complete),
    SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind),
    SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke),
    SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
    SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
    SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
    SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke),
    SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke),
    SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke),
    SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount),
};

class EveryMethodWeUse : public testing::TestWithParam<Slot> {};

TEST_P(EveryMethodWeUse, SitsInItsPublishedSlot) {
    const Slot& s = GetParam();
    const table::Method* m = tableMethod(s.owner, s.method);
    ASSERT_NE(m, nullptr) << s.name << " is not in the interface table";
    EXPECT_EQ(s.actual, m->slot) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryMethodWeUse, testing::ValuesIn(called), RowName());

class EveryVtable : public testing::TestWithParam<Slot> {};

TEST_P(EveryVtable, EndsWhereThePublishedOneDoes) {
    const Slot& s = GetParam();
    const table::Interface* i = tableInterface(s.owner);
    ASSERT_NE(i, nullptr) << s.owner << " is not in the interface table";
    const table::Method* m = tableMethod(s.owner, s.method);
    ASSERT_NE(m, nullptr) << s.name << " is not in the interface table";
    EXPECT_EQ(m->slot, i->lastSlot) << s.name << " is not the last method of " << s.owner;
    EXPECT_EQ(s.actual, i->lastSlot) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryVtable, testing::ValuesIn(last), RowName());

struct Iid {
    const char* name;
    GUID actual;
};

#define IID_OF(I) Iid{#I, I::iid}

const Iid iids[] = {
    IID_OF(ICoreWebView2Environment),
    IID_OF(ICoreWebView2Environment5),
    IID_OF(ICoreWebView2EnvironmentOptions),
    IID_OF(ICoreWebView2NavigationCompletedEventArgs),
    IID_OF(ICoreWebView2NavigationCompletedEventHandler),
    IID_OF(ICoreWebView2BrowserProcessExitedEventHandler),
    IID_OF(ICoreWebView2Controller),
    IID_OF(ICoreWebView2),
    IID_OF(ICoreWebView2Settings),
    IID_OF(ICoreWebView2WebMessageReceivedEventArgs),
    IID_OF(ICoreWebView2PermissionRequestedEventArgs),
    IID_OF(ICoreWebView2Deferral),
    IID_OF(ICoreWebView2ProcessFailedEventArgs),
    IID_OF(ICoreWebView2ProcessFailedEventHandler),
    IID_OF(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
    IID_OF(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
    IID_OF(ICoreWebView2WebMessageReceivedEventHandler),
    IID_OF(ICoreWebView2PermissionRequestedEventHandler),
    IID_OF(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
    IID_OF(ICoreWebView2ExecuteScriptCompletedHandler),
};

class EveryInterface : public testing::TestWithParam<Iid> {};

TEST_P(EveryInterface, HasItsPublishedIid) {
    const table::Interface* i = tableInterface(GetParam().name);
    ASSERT_NE(i, nullptr) << GetParam().name << " is not in the interface table";
    EXPECT_EQ(iidText(GetParam().actual), i->iid);
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryInterface, testing::ValuesIn(iids), RowName());

struct Value {
    const char* name;  // Microsoft's
    long long actual;
};

const Value values[] = {
    {"COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION", permissionUnknown},
    {"COREWEBVIEW2_PERMISSION_KIND_MICROPHONE", permissionMicrophone},
    {"COREWEBVIEW2_PERMISSION_KIND_CAMERA", permissionCamera},
    {"COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION", permissionGeolocation},
    {"COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS", permissionNotifications},
    {"COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS", permissionOtherSensors},
    {"COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ", permissionClipboardRead},
    {"COREWEBVIEW2_PERMISSION_STATE_DEFAULT", permissionDefault},
    {"COREWEBVIEW2_PERMISSION_STATE_ALLOW", permissionAllow},
    {"COREWEBVIEW2_PERMISSION_STATE_DENY", permissionDeny},
    {"COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC", focusProgrammatic},
    {"COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT", focusNext},
    {"COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS", focusPrevious},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED},
    {"COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED", COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED},
    {"COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
    {"COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
    {"COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
};

class EveryEnumValue : public testing::TestWithParam<Value> {};

TEST_P(EveryEnumValue, HasItsPublishedNumber) {
    const table::Value* found = nullptr;
    for (const auto& v : table::values)
        if (std::string_view(v.name) == GetParam().name) found = &v;
    ASSERT_NE(found, nullptr) << GetParam().name << " is not in the interface table";
    EXPECT_EQ(GetParam().actual, found->value);
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryEnumValue, testing::ValuesIn(values), RowName());

template <class R, class First, class... Rest>
constexpr int arity(R(STDMETHODCALLTYPE*)(First, Rest...)) {
    return 1 + int(sizeof...(Rest));
}
template <class R, class First, class... Rest>
constexpr bool firstIsBool(R(STDMETHODCALLTYPE*)(First, Rest...)) {
    return std::is_same_v<First, bool>;
}

struct Entry {
    const char* name;
    const char* exportName;
    int parameters;
    bool firstIsBool;
};

const Entry entries[] = {
    {"loader", loaderExport, arity(CreateEnvironmentWithOptions{}), firstIsBool(CreateEnvironmentWithOptions{})},
    {"runtime", runtimeExport, arity(CreateEnvironmentInternal{}), firstIsBool(CreateEnvironmentInternal{})},
};

class EveryCreationEntry : public testing::TestWithParam<Entry> {};

TEST_P(EveryCreationEntry, TakesThePublishedParameters) {
    const table::Export* found = nullptr;
    for (const auto& e : table::exports)
        if (std::string_view(e.name) == GetParam().exportName) found = &e;
    ASSERT_NE(found, nullptr) << GetParam().exportName << " is not in the interface table";
    EXPECT_EQ(GetParam().parameters, found->parameters);
    // The internal entry's first parameter is a one-byte C++ bool, not a BOOL.
    EXPECT_EQ(GetParam().firstIsBool, std::string_view(found->firstType) == "bool");
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryCreationEntry, testing::ValuesIn(entries), RowName());

// The stand-in's declarations, generated from the same table, must put every
// method where the table says: the generator is code too.
struct Generated {
    const char* name;
    long actual;
    long expected;
};

#define GENERATED_ROW(I, m, n) Generated{#I "::" #m, slotOf(&zelq::wv2ref::I::m), n},
const Generated generated[] = {ZELQ_WV2TABLE_EACH_METHOD(GENERATED_ROW)};
#undef GENERATED_ROW

class EveryStandInMethod : public testing::TestWithParam<Generated> {};

TEST_P(EveryStandInMethod, SitsInTheTablesSlot) { EXPECT_EQ(GetParam().actual, GetParam().expected) << GetParam().name; }

INSTANTIATE_TEST_SUITE_P(Cases, EveryStandInMethod, testing::ValuesIn(generated), RowName());

TEST(WebView2Abi, ValueTypesHaveTheirPublishedSizes) {
    EXPECT_EQ(sizeof(Token), 8u);
    EXPECT_EQ(sizeof(RECT), 16u);
    EXPECT_EQ(sizeof(BOOL), 4u);
    EXPECT_EQ(sizeof(PermissionKind), 4u);
    EXPECT_EQ(sizeof(PermissionState), 4u);
    EXPECT_EQ(sizeof(MoveFocusReason), 4u);
    EXPECT_EQ(sizeof(zelq::wv2ref::COREWEBVIEW2_PROCESS_FAILED_KIND), 4u);
    EXPECT_EQ(sizeof(zelq::wv2ref::COREWEBVIEW2_PERMISSION_KIND), 4u);
}
