// The small C library of the DOS build: what a DOS handle is (a file or a
// device).
#pragma once

#define S_IFMT 0xF000
#define S_IFDIR 0x4000
#define S_IFCHR 0x2000
#define S_IFREG 0x8000
#define S_ISDIR(mode) (((mode) & S_IFMT) == S_IFDIR)

struct stat {
    unsigned st_mode;
};

extern "C" int fstat(int handle, struct stat* info);
