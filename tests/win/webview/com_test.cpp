// Our handler objects live as long as the runtime holds them and no longer.
#include <gtest/gtest.h>

#include <memory>

#include "platform/webview/com.h"
#include "platform/webview/wv2.h"

using namespace zelq::com;
using namespace zelq::wv2;

namespace {
using ScriptDone = Callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
}

TEST(ComHandler, AnswersItsOwnInterfaceAndIUnknownOnly) {
    auto h = ScriptDone::make(nullptr);
    void* out = nullptr;
    ASSERT_EQ(h->QueryInterface(ICoreWebView2ExecuteScriptCompletedHandler::iid, &out), S_OK);
    EXPECT_EQ(out, h.get());
    static_cast<IUnknown*>(out)->Release();
    ASSERT_EQ(h->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(h.get()));
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(h->QueryInterface(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::iid, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComHandler, IsFreedWithItsCaptureWhenTheLastReferenceGoes) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    auto h = ScriptDone::make([captured](HRESULT hr, LPCWSTR) {
        *captured = int(hr);
        return S_OK;
    });
    captured.reset();
    h->AddRef();  // the runtime keeps it
    ICoreWebView2ExecuteScriptCompletedHandler* held = h.get();
    h.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(held->Invoke(7, L"null"), S_OK);
    EXPECT_EQ(*watch.lock(), 7);
    EXPECT_EQ(held->Release(), 0u);
    EXPECT_TRUE(watch.expired());
}

TEST(ComPtr, SharesBorrowedPointersAndReleasesOnce) {
    auto h = ScriptDone::make(nullptr);
    auto* raw = h.get();
    {
        auto shared = com_ptr<ICoreWebView2ExecuteScriptCompletedHandler>::share(raw);
        auto copy = shared;
        auto moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(raw->AddRef(), 4u);  // h, shared, moved, this one
        raw->Release();
    }
    EXPECT_EQ(raw->AddRef(), 2u);
    raw->Release();
}
