#pragma once
// Small COM helpers: com_ptr holds an interface we received, Unknown is the
// reference counting of an object of our own, Callback a handler object. They
// work for any COM interface that declares its IID as a static member `iid`.
#include <atomic>
#include <functional>
#include <utility>

#include <windows.h>
#include <unknwn.h>

namespace zelq::com {

template <class I>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static com_ptr attach(I* p) {
        com_ptr c;
        c.p_ = p;
        return c;
    }
    // Adds a reference of its own (for borrowed pointers).
    static com_ptr share(I* p) {
        if (p) p->AddRef();
        return attach(p);
    }
    com_ptr(const com_ptr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    com_ptr& operator=(com_ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~com_ptr() { reset(); }

    void reset() {
        if (I* p = std::exchange(p_, nullptr)) p->Release();
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: drops what is held and hands out the slot.
    I** put() {
        reset();
        return &p_;
    }

private:
    I* p_ = nullptr;
};

// IUnknown for an object of ours that implements exactly one interface I, so
// QueryInterface never has to adjust a pointer. Self is the most derived
// class, deleted when the last reference goes.
template <class I, class Self>
class Unknown : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, I::iid)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete static_cast<Self*>(this);
        return n;
    }

protected:
    Unknown() = default;
    ~Unknown() = default;  // not virtual: the vtable must hold COM slots only

private:
    std::atomic<ULONG> refs_{1};
};

// A handler object whose interface's slot 3 is Invoke(Args...). The function
// runs on the thread that invokes it.
template <class I, class... Args>
class Callback final : public Unknown<I, Callback<I, Args...>> {
public:
    using Fn = std::function<HRESULT(Args...)>;

    static com_ptr<I> make(Fn fn) { return com_ptr<I>::attach(new Callback(std::move(fn))); }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

private:
    friend class Unknown<I, Callback>;
    explicit Callback(Fn fn) : fn_(std::move(fn)) {}
    ~Callback() = default;

    Fn fn_;
};

}  // namespace zelq::com
