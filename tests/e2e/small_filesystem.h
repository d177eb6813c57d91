// A small filesystem of its own (a tmpfs, root only), mounted at a test's
// folder for the test's life: where a full disk is wanted.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

class SmallFilesystem {
   public:
    SmallFilesystem(const std::string& at, const char* size) : at_(at) {
        std::string options = std::string("size=") + size;
        mounted_ = mount("quibra-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallFilesystem() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Fills it but for about `left` bytes (none: not a byte more fits).
    // False when the filler could not be made or cut back.
    bool fill_but(off_t left = 0) const {
        int fd = open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        std::string block(65536, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        struct stat st {};
        bool ok = fstat(fd, &st) == 0 && (left == 0 || ftruncate(fd, std::max<off_t>(0, st.st_size - left)) == 0);
        close(fd);
        return ok;
    }

   private:
    std::string at_, why_;
    bool mounted_ = false;
};
