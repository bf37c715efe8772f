// The test hosts file of test_hosts.h.
#include "tests/support/test_hosts.h"
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

bool useTestHosts(std::string* why) {
    static bool done = false;
    if (done) return true;
    std::ostringstream hosts;
    hosts << std::ifstream("/etc/hosts").rdbuf();
    hosts << "\n::1 zentick-both.test\n127.0.0.1 zentick-both.test\n::1 zentick-v6.test\n"
             "127.0.0.1 zentick-v4.test\n";
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zentick-hosts-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return *why = "no temporary file", false;
    std::string text = hosts.str();
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    bool bound = written && unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    int error = errno;
    unlink(path.c_str());  // the bind holds the file
    if (!bound) return *why = std::string("no mount namespace: ") + strerror(error), false;
    return done = true;
}
