/* The least each kind of job must do on this machine, done by the plainest
 * program: bench/run times these beside the tool and its peers, so that a
 * missed target shows whether the bytes the job must move allow it at all.
 *
 *   floors streams OUT IN...        OUT = IN[0] ^ IN[1] ^ ..., the inputs
 *                                   read and OUT written through 256 KiB
 *                                   pieces (what a format 1 attachment's
 *                                   data and its two key streams take)
 *   floors lzo-pack IN OUT KEY...   IN read whole into a block, compressed
 *                                   as one LZO1X-1 stream into a second
 *                                   block, combined there with the start of
 *                                   each KEY file read through 256 KiB
 *                                   pieces (the layers), written: one file
 *                                   of a compressed attachment
 *   floors lzo-unpack IN OUT SIZE KEY...
 *                                   what lzo-pack wrote with the same KEY
 *                                   files, read whole, the layers taken off
 *                                   the same way, expanded with the safe
 *                                   decompressor into a block of SIZE
 *                                   bytes, written
 *   floors files DIR N SIZE safe    N files of SIZE bytes in DIR, each made
 *                                   unnamed (O_TMPFILE), written and linked
 *                                   to its name, as the tool writes received
 *                                   files
 *   floors files DIR N SIZE plain   the same, each created at its name
 *                                   (O_CREAT | O_EXCL), written, closed
 *
 * Only for measuring: no error is recovered from, every one ends the run. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lzo/lzo1x.h>

enum { kPiece = 256 * 1024 };

static void Die(const char *what) {
    fprintf(stderr, "floors: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void ReadFully(int fd, unsigned char *into, size_t count) {
    while (count > 0) {
        const ssize_t got = read(fd, into, count);
        if (got <= 0) Die("read");
        into += got;
        count -= (size_t)got;
    }
}

static void WriteFully(int fd, const unsigned char *from, size_t count) {
    while (count > 0) {
        const ssize_t put = write(fd, from, count);
        if (put <= 0) Die("write");
        from += put;
        count -= (size_t)put;
    }
}

static int OpenInput(const char *path, size_t *size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) Die(path);
    *size = (size_t)st.st_size;
    return fd;
}

static int CreateOutput(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Die(path);
    return fd;
}

/* A block of memory as the tool's blocks are had: one of 2 MiB or more is
 * aligned to 2 MiB and advised onto huge pages, which on this kind of
 * machine makes the first touch of many megabytes several times cheaper. */
static unsigned char *Block(size_t count) {
    const size_t huge = (size_t)2 << 20;
    void *block = NULL;
    if (count < huge) {
        block = malloc(count > 0 ? count : 1);
    } else if (posix_memalign(&block, huge, count) == 0) {
        madvise(block, count & ~(huge - 1), MADV_HUGEPAGE);
    } else {
        block = NULL;
    }
    if (block == NULL) Die("malloc");
    return block;
}

static int Streams(int count, char **paths) {
    size_t length;
    int inputs[16];
    if (count < 2 || count > 17) return 2;
    for (int i = 1; i < count; ++i) {
        size_t size;
        inputs[i - 1] = OpenInput(paths[i], &size);
        if (i == 1) length = size;
        if (size < length) length = size;
    }
    const int out = CreateOutput(paths[0]);
    unsigned char *result = Block(kPiece), *piece = Block(kPiece);
    for (size_t done = 0; done < length;) {
        const size_t n = length - done < kPiece ? length - done : kPiece;
        ReadFully(inputs[0], result, n);
        for (int i = 1; i < count - 1; ++i) {
            ReadFully(inputs[i], piece, n);
            for (size_t b = 0; b < n; ++b) result[b] ^= piece[b];
        }
        WriteFully(out, result, n);
        done += n;
    }
    return close(out) == 0 ? 0 : 1;
}

/* Combines block with the first count bytes of each key file, read
 * through 256 KiB pieces. */
static void Layers(unsigned char *block, size_t count, int keys, char **paths) {
    unsigned char *piece = Block(kPiece);
    for (int k = 0; k < keys; ++k) {
        size_t size;
        const int fd = OpenInput(paths[k], &size);
        for (size_t done = 0; done < count;) {
            const size_t n = count - done < kPiece ? count - done : kPiece;
            ReadFully(fd, piece, n);
            for (size_t b = 0; b < n; ++b) block[done + b] ^= piece[b];
            done += n;
        }
        close(fd);
    }
    free(piece);
}

static int LzoPack(const char *in, const char *out, int keys, char **keyPaths) {
    size_t size;
    const int fd = OpenInput(in, &size);
    unsigned char *data = Block(size);
    ReadFully(fd, data, size);
    unsigned char *packed = Block(size + size / 16 + 64 + 3);
    static lzo_align_t work[(LZO1X_1_MEM_COMPRESS + sizeof(lzo_align_t) - 1) / sizeof(lzo_align_t)];
    lzo_uint packedLength = 0;
    if (lzo_init() != LZO_E_OK ||
        lzo1x_1_compress(data, (lzo_uint)size, packed, &packedLength, work) != LZO_E_OK) {
        fprintf(stderr, "floors: compression failed\n");
        return 1;
    }
    Layers(packed, packedLength, keys, keyPaths);
    const int target = CreateOutput(out);
    WriteFully(target, packed, packedLength);
    return close(target) == 0 ? 0 : 1;
}

static int LzoUnpack(const char *in, const char *out, size_t expanded, int keys,
                     char **keyPaths) {
    size_t size;
    const int fd = OpenInput(in, &size);
    unsigned char *packed = Block(size);
    ReadFully(fd, packed, size);
    Layers(packed, size, keys, keyPaths);
    unsigned char *data = Block(expanded);
    lzo_uint length = expanded;
    if (lzo_init() != LZO_E_OK ||
        lzo1x_decompress_safe(packed, (lzo_uint)size, data, &length, NULL) != LZO_E_OK) {
        fprintf(stderr, "floors: expansion failed\n");
        return 1;
    }
    const int target = CreateOutput(out);
    WriteFully(target, data, length);
    return close(target) == 0 ? 0 : 1;
}

static int Files(const char *dir, long count, size_t size, int safe) {
    const int folder = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) Die(dir);
    unsigned char *data = Block(size);
    memset(data, 'x', size);
    for (long i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "file-%05ld", i);
        int fd;
        if (safe) {
            fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) Die("O_TMPFILE");
            WriteFully(fd, data, size);
            if (linkat(fd, "", folder, name, AT_EMPTY_PATH) != 0) Die("linkat");
        } else {
            fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) Die(name);
            WriteFully(fd, data, size);
        }
        if (close(fd) != 0) Die("close");
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 4 && strcmp(argv[1], "streams") == 0) return Streams(argc - 2, argv + 2);
    if (argc >= 4 && strcmp(argv[1], "lzo-pack") == 0) {
        return LzoPack(argv[2], argv[3], argc - 4, argv + 4);
    }
    if (argc >= 5 && strcmp(argv[1], "lzo-unpack") == 0) {
        return LzoUnpack(argv[2], argv[3], (size_t)strtoull(argv[4], NULL, 10), argc - 5,
                         argv + 5);
    }
    if (argc == 6 && strcmp(argv[1], "files") == 0) {
        return Files(argv[2], strtol(argv[3], NULL, 10), (size_t)strtoull(argv[4], NULL, 10),
                     strcmp(argv[5], "safe") == 0);
    }
    fprintf(stderr,
            "usage: floors streams OUT IN... | lzo-pack IN OUT KEY... |"
            " lzo-unpack IN OUT SIZE KEY... | files DIR N SIZE safe|plain\n");
    return 2;
}
