#pragma once
// How many more files the process can open now, up to most: each is opened and closed again.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

inline size_t FilesOpenable(size_t most)
{
    std::vector<int> opened;
    while (opened.size() < most) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        opened.push_back(fd);
    }
    for (const int fd : opened)
        ::close(fd);
    return opened.size();
}
