/*
 * Checks the mount table parser on fixed texts, so the result depends neither on the machine's own
 * mounts nor on root.
 */
#include <gtest/gtest.h>

#include "NeedsRoot.h"

// The rows set the fourth field against the fifth: "254:0 / /srv" has "/" only as the root inside
// the file system and gives false, while "254:0 /chroots/deb /" has it as the mount point and
// gives true.
TEST(NeedsRoot, RootIsAMountPointOnlyWhenAMountSitsOnSlash) {
    const struct {
        const char* name;
        QByteArray mountinfo;
        bool mountPoint;
    } cases[] = {
        {"a machine's own root",
         "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
         "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n",
         true},
        {"a chroot into a plain folder: only the mounts below it show",
         "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
         "30 28 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n",
         false},
        {"a mount whose root is / but that sits elsewhere", "40 32 254:0 / /srv rw - ext4 /dev/vda rw\n", false},
        {"a chroot whose folder is bind-mounted on itself", "50 49 254:0 /chroots/deb / rw - ext4 /dev/vda rw", true},
        {"a mount point with an escaped blank", "41 32 0:30 / /\\040 rw - tmpfs tmpfs rw\n", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RootIsMountPoint(c.mountinfo), c.mountPoint) << c.name;
}
