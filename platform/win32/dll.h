#pragma once
// DLLs we load ourselves and the functions we take from them. The program
// runs elevated: a DLL that Windows does not always map from its own folder
// must never be found through the program's folder, the current folder or
// PATH, so every load here names the system folder or an absolute path, and
// the DLL's own imports come from the system folder.
#include <windows.h>

#include <string>
#include <utility>

#include "core/error.h"

namespace zelq::sys {

class Dll {
public:
    Dll() = default;
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;
    Dll(Dll&& o) noexcept : module_(std::exchange(o.module_, nullptr)), owned_(o.owned_) {}
    Dll& operator=(Dll&& o) noexcept {
        if (this != &o) {
            reset();
            module_ = std::exchange(o.module_, nullptr);
            owned_ = o.owned_;
        }
        return *this;
    }
    ~Dll() { reset(); }

    // `name` from the system folder only; "load NAME: message".
    [[nodiscard]] static Result<Dll> system(const wchar_t* name);
    // The DLL at this absolute path; "load PATH: message".
    [[nodiscard]] static Result<Dll> atPath(const std::wstring& path);
    // One the system has mapped into every process (kernel32, ntdll): not
    // loaded, not freed; empty when it is not there.
    [[nodiscard]] static Dll mapped(const wchar_t* name);

    // Points fn at the export `name`; false when the DLL has none.
    template <class F>
    [[nodiscard]] bool bind(F& fn, const char* name) const {
        fn = reinterpret_cast<F>(reinterpret_cast<void*>(proc(name)));
        return fn != nullptr;
    }

    HMODULE get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }
    // Keeps the DLL loaded for the life of the process: what it handed out
    // (functions, objects, message tables) stays valid whoever holds them.
    HMODULE keep() { return std::exchange(module_, nullptr); }

private:
    Dll(HMODULE m, bool owned) : module_(m), owned_(owned) {}
    FARPROC proc(const char* name) const;
    void reset();

    HMODULE module_ = nullptr;
    bool owned_ = true;
};

}  // namespace zelq::sys
