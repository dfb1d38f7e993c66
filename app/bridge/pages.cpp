#include "app/bridge/pages.h"

#include <utility>

#include "app/tunnel/tunnel.h"
#include "app/update/update.h"

namespace zelq {

std::span<const PageFunction> pageFunctions() {
    using Args = std::vector<std::string>;
    static const PageFunction table[] = {
        // name, arity, handler
        {"__zelq_vpn_connect", 1, [](Args args) { return connectPage(std::move(args[0])); }},
        {"__zelq_vpn_disconnect", 0, [](Args) { return disconnectPage(); }},
        {"__zelq_update", 1, [](Args args) { return updatePage(std::move(args[0])); }},
    };
    return table;
}

}  // namespace zelq
