// SPDX-License-Identifier: GPL-2.0-or-later
// The set-up scripts beside another package manager: while a process holds
// dpkg's lock, scripts/apt.sh's apt_get waits and says who holds it, then
// runs once the lock is free; past its wait it gives up with apt's status.
// The lock is taken as apt takes it, a POSIX record lock (flock(1) would
// take one that apt never sees). Root only, on a machine with apt.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const char dpkg_lock[] = "/var/lib/dpkg/lock-frontend";

// Holds dpkg's frontend lock as long as it lives (waiting for another
// package manager that holds it first).
struct HeldLock {
    int fd = -1;
    HeldLock()
    {
        fd = open(dpkg_lock, O_RDWR | O_CLOEXEC);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd >= 0 && fcntl(fd, F_SETLKW, &whole) != 0) {
            close(fd);
            fd = -1;
        }
    }
    void release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ~HeldLock() { release(); }
};

class Setup : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/apt-get") ||
            !std::filesystem::exists("/usr/bin/lslocks"))
            GTEST_SKIP() << "needs root, apt-get and lslocks";
    }

    // apt_get check (it takes dpkg's lock and changes nothing), through the
    // scripts' own functions.
    harness::Child apt_get_check(const std::vector<std::string> &env = {})
    {
        harness::Options options;
        options.env = env;
        const std::string script = harness::source_dir() + "/scripts/apt.sh";
        return harness::start({"/bin/bash", "-c", "set -euo pipefail; source \"$0\"; apt_get check",
                               script},
                              options);
    }
};

TEST_F(Setup, AptGetWaitsForAnotherPackageManagerAndSaysWho)
{
    HeldLock lock;
    ASSERT_GE(lock.fd, 0);
    harness::Child child = apt_get_check();
    const std::string said = "Another package manager is at work: test_setup (pid " +
                             std::to_string(getpid()) + ") holds " + dpkg_lock +
                             "; waiting up to 5 minutes for it";
    EXPECT_TRUE(harness::wait_for(
        [&] { return harness::err(child).find(said) != std::string::npos; }, 20000))
        << harness::err(child);
    // It waits while the lock is held...
    EXPECT_FALSE(harness::wait_exit(child, 5000)) << harness::err(child);
    lock.release();
    // ...and runs once it is free.
    EXPECT_TRUE(harness::wait_exit(child, 60000));
    harness::stop(child);
    EXPECT_EQ(child.status, 0) << harness::err(child);
    EXPECT_NE(harness::err(child).find("The package manager's locks are free again"),
              std::string::npos)
        << harness::err(child);
}

TEST_F(Setup, AptGetGivesUpWithAptsStatusAfterItsWait)
{
    HeldLock lock;
    ASSERT_GE(lock.fd, 0);
    harness::Child child = apt_get_check({"TELLVANE_APT_WAIT=2"});
    EXPECT_TRUE(harness::wait_exit(child, 30000));
    harness::stop(child);
    EXPECT_EQ(child.status, 100);
    EXPECT_NE(harness::err(child).find(std::string("Gave up waiting: test_setup (pid ") +
                                       std::to_string(getpid()) + ") holds " + dpkg_lock + " still"),
              std::string::npos)
        << harness::err(child);
}

}  // namespace
