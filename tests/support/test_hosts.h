// Host names of the IPv6 tests, from a hosts file of the test's own: the
// calling thread (and every thread it starts from then on) sees this file as
// /etc/hosts, in a mount namespace of its own; the machine's file is never
// touched.
#pragma once
#include <string>

// Names given: "zentick-both.test" (::1, then 127.0.0.1), "zentick-v6.test"
// (::1 only) and "zentick-v4.test" (127.0.0.1 only). False, with the reason,
// when no mount namespace can be made (not root).
bool useTestHosts(std::string* why);
