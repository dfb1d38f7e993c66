// The runtime calls our handlers and we call its objects through vtable slots
// only, so every method we use must sit in its published slot.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/webview/wv2.h"
#include "tests/support/case_name.h"

using namespace zelq::wv2;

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

struct Slot {
    const char* name;
    long actual;
    long expected;
};

}  // namespace

#define SLOT(I, m, n) Slot{#I "::" #m, slotOf(&I::m), n}

const Slot slots[] = {
    SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
    SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
    SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),
    SLOT(ICoreWebView2Controller, get_IsVisible, 3),
    SLOT(ICoreWebView2Controller, put_IsVisible, 4),
    SLOT(ICoreWebView2Controller, put_Bounds, 6),
    SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor, 11),
    SLOT(ICoreWebView2Controller, MoveFocus, 12),
    SLOT(ICoreWebView2Controller, get_ParentWindow, 21),
    SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
    SLOT(ICoreWebView2Controller, Close, 24),
    SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
    SLOT(ICoreWebView2, get_Settings, 3),
    SLOT(ICoreWebView2, get_Source, 4),
    SLOT(ICoreWebView2, Navigate, 5),
    SLOT(ICoreWebView2, NavigateToString, 6),
    SLOT(ICoreWebView2, add_PermissionRequested, 23),
    SLOT(ICoreWebView2, add_ProcessFailed, 25),
    SLOT(ICoreWebView2, remove_ProcessFailed, 26),
    SLOT(ICoreWebView2, remove_PermissionRequested, 24),
    SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
    SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, 28),
    SLOT(ICoreWebView2, ExecuteScript, 29),
    SLOT(ICoreWebView2, Reload, 31),
    SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
    SLOT(ICoreWebView2, PostWebMessageAsString, 33),
    SLOT(ICoreWebView2, add_WebMessageReceived, 34),
    SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
    SLOT(ICoreWebView2, Stop, 43),
    SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),
    SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
    SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
    SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
    SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
    SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
    SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri, 3),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind, 4),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State, 7),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, GetDeferral, 8),
    SLOT(ICoreWebView2Deferral, Complete, 3),
    SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),
    SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3),
    SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
    SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
    SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
    SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke, 3),
    SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
    SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
};

class EveryMethodWeUse : public testing::TestWithParam<Slot> {};

TEST_P(EveryMethodWeUse, SitsInItsPublishedSlot) { EXPECT_EQ(GetParam().actual, GetParam().expected) << GetParam().name; }

INSTANTIATE_TEST_SUITE_P(Cases, EveryMethodWeUse, testing::ValuesIn(slots), RowName());

TEST(WebView2Abi, ValueTypesHaveTheirPublishedSizes) {
    EXPECT_EQ(sizeof(Token), 8u);
    EXPECT_EQ(sizeof(RECT), 16u);
    EXPECT_EQ(sizeof(BOOL), 4u);
    EXPECT_EQ(sizeof(PermissionKind), 4u);
    EXPECT_EQ(sizeof(PermissionState), 4u);
    EXPECT_EQ(sizeof(MoveFocusReason), 4u);
    EXPECT_EQ(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND), 4u);
}

TEST(WebView2Abi, InterfaceIdsAreTheReleasedOnes) {
    // Spot checks against the 1.0 release (pre-release ids differ).
    EXPECT_EQ(ICoreWebView2::iid.Data1, 0x76ECEACBu);
    EXPECT_EQ(ICoreWebView2Controller::iid.Data1, 0x4D00C0D1u);
    EXPECT_EQ(ICoreWebView2Environment::iid.Data4[7], 0xFC);
    EXPECT_EQ(ICoreWebView2Settings::iid.Data2, 0xD7FA);
    EXPECT_EQ(ICoreWebView2ProcessFailedEventHandler::iid.Data1, 0x79E0AEA4u);
    EXPECT_EQ(ICoreWebView2ProcessFailedEventHandler::iid.Data4[7], 0xF1);
    EXPECT_EQ(ICoreWebView2ProcessFailedEventArgs::iid.Data1, 0x8155A9A4u);
    EXPECT_EQ(ICoreWebView2ProcessFailedEventArgs::iid.Data4[0], 0x8C);
}
