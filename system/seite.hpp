#pragma once
// Opening the running instance's control page in the user's browser.
#include <string>

namespace orvane {

// Opens `adresse` (the page address, which carries the access token) in the browser without
// putting the token on any command line, where every local user could read it: the opening tool
// gets a file of the user's own (0600) that forwards to the address. The tool's result goes
// unnoticed, a missing tool included.
void seite_oeffnen(const std::string& adresse);

// Removes the forwarding file when it forwards to `adresse`: once the instance serving that address
// ends, its token is worth nothing and the file nothing but a leftover. One that forwards elsewhere
// (to another home's instance) stays.
void seite_wegraeumen(const std::string& adresse);

}  // namespace orvane
