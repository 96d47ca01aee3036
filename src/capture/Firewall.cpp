#include "capture/Firewall.h"

namespace lt {

bool AddFirewallRule(std::string& error) {
    // Packet sockets take their copy in the network device layer, before netfilter's input
    // hooks, so an inbound firewall rule would change nothing the capture sees.
    error.clear();
    return true;
}

}  // namespace lt
