#pragma once
// DLLs we load ourselves and the functions we take from them. The program
// runs elevated: a DLL that Windows does not always map from its own folder
// must never be found through the program's folder, the current folder or
// PATH, so every load here names the system folder or an absolute path, and
// the DLL's own imports come from the system folder.
#include <string>
#include <utility>

#include "core/error.h"
#include "platform/win32/owner.h"

namespace zelq::sys {

// One exported function: its name, and its type as a function pointer. One
// constant per function, e.g.
//   constexpr Symbol<decltype(&WinHttpOpen)> winHttpOpen{"WinHttpOpen"};
template <class Fn>
struct Symbol {
    const char* name;
};

// A function to be taken from a DLL by its symbol, and called like the
// function once bound: one member per function in a table of the functions
// an adapter takes from a DLL, e.g.
//   sys::Function<decltype(&WinHttpOpen)> open{"WinHttpOpen"};
template <class Fn>
struct Function {
    Symbol<Fn> symbol;
    Fn fn = nullptr;

    // Called, and tested, as the function pointer itself.
    operator Fn() const { return fn; }
};

namespace detail {
struct Module {
    void* handle = nullptr;  // an HMODULE
    bool owned = false;  // loaded by us, so freed by us
    bool operator==(const Module&) const = default;
};
void unload(Module m);
}  // namespace detail

class Dll {
public:
    Dll() = default;

    // `name` from the system folder only; "load NAME: message".
    [[nodiscard]] static Result<Dll> system(const wchar_t* name);
    // The DLL at this absolute path; "load PATH: message".
    [[nodiscard]] static Result<Dll> atPath(const std::wstring& path);
    // One the system has mapped into every process (kernel32, ntdll): not
    // loaded, not freed; empty when it is not there.
    [[nodiscard]] static Dll mapped(const wchar_t* name);

    // The export `symbol` names, typed; when the DLL has none, the system's
    // message alone, carrying its code (for the caller to put in context).
    template <class Fn>
    [[nodiscard]] Result<Fn> get(Symbol<Fn> symbol) const {
        void* p = ZELQ_TRY(address(symbol.name));
        return reinterpret_cast<Fn>(p);
    }

    // Binds each function, in order, up to the first the DLL does not
    // export; the error is then that one's, as get gives it.
    template <class... Fn>
    [[nodiscard]] Result<void> bind(Function<Fn>&... fns) const {
        Result<void> bound;
        auto one = [&](auto& f) {
            if (!bound) return;
            if (auto fn = get(f.symbol)) f.fn = *fn;
            else bound = fail(std::move(fn).error());
        };
        (one(fns), ...);
        return bound;
    }

    // The HMODULE.
    void* get() const { return module_.get().handle; }
    explicit operator bool() const { return bool(module_); }
    // Keeps the DLL loaded for the life of the process: what it handed out
    // (functions, objects, message tables) stays valid whoever holds them.
    void keep() { (void)module_.release(); }

private:
    explicit Dll(detail::Module m) : module_(m) {}
    Result<void*> address(const char* name) const;

    Owner<detail::Module, &detail::unload> module_;
};

// A function of a system-folder DLL that stays loaded for the life of the
// process; null when the DLL or the function is not there.
template <class Fn>
[[nodiscard]] Fn keptSystemFunction(const wchar_t* dll, Symbol<Fn> symbol) {
    auto loaded = Dll::system(dll);
    if (!loaded) return nullptr;
    auto fn = loaded->get(symbol);
    if (!fn) return nullptr;
    loaded->keep();
    return *fn;
}

// From here on, DLLs this process loads, and the DLLs they import, come
// from the system folder, or beside a DLL named by absolute path: never
// from the program's folder, the current folder or PATH. A process-wide
// loading rule, set once at start.
void restrictDllSearch();

}  // namespace zelq::sys
