/* The benchmark's floor: the least a process can do to produce a given scene
 * file under the same rule as tilegrid, one write(2) per line. It copies a
 * reference scene to the output file line by line, then writes the console
 * line to standard output, also in one write.
 *
 *   tilegrid_bench_floor REFERENCE OUTPUT [CONSOLE-TEXT]
 *
 * The reference is streamed through a fixed buffer rather than loaded whole:
 * loading a 100 MB scene first would add to the floor's time and memory what
 * tilegrid never pays, and a read per megabyte is noise next to a write per
 * line. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { BufferSize = 1 << 20 };
static char buffer[BufferSize];

static int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) return 0;
        data += written;
        size -= (size_t)written;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) return 2;

    size_t held = 0; /* bytes of an unfinished line at the buffer's start */
    for (;;) {
        ssize_t got = read(in, buffer + held, BufferSize - held);
        if (got <= 0) break;
        size_t end = held + (size_t)got;
        size_t start = 0;
        for (;;) {
            char* lineEnd = memchr(buffer + start, '\n', end - start);
            if (lineEnd == NULL) break;
            size_t next = (size_t)(lineEnd - buffer) + 1;
            if (!writeAll(out, buffer + start, next - start)) return 1;
            start = next;
        }
        held = end - start;
        if (held == BufferSize) { /* a line longer than the buffer */
            if (!writeAll(out, buffer, held)) return 1;
            held = 0;
        } else {
            memmove(buffer, buffer + start, held);
        }
    }
    if (held > 0 && !writeAll(out, buffer, held)) return 1;
    close(in);
    if (close(out) != 0) return 1;

    if (argc > 3 && strlen(argv[3]) + 2 <= BufferSize) {
        size_t length = strlen(argv[3]);
        memcpy(buffer, argv[3], length);
        memcpy(buffer + length, "\r\n", 2);
        writeAll(1, buffer, length + 2);
    }
    return 0;
}
