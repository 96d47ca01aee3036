// The inbound firewall rule a live capture asks for before it starts.
#pragma once

#include <string>

namespace lt {

// Makes sure traffic from other computers reaches the capture. On Linux the capture sees packets
// before the host firewall filters them, so there is nothing to do: always true, nothing is run.
// On failure `error` would hold the reason for the front end's notice.
bool AddFirewallRule(std::string& error);

}  // namespace lt
