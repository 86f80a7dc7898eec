/* SPDX-License-Identifier: MIT */
/* The tc of a plan: records its arguments and, for "-batch FILE", the file's
 * text as one frame on the descriptor named by JXQOSCTL_RECORD_FD (the frame
 * format is frames.h's), changes nothing and exits 0. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Collects one frame in a growing buffer and writes it to the inherited descriptor. main adds the
   head, then each argument as a field, then two closing fields that tell whether a batch file was
   read and what it held. The exit status is 0 on every path, so the caller sees a tc that
   succeeded. */
struct buffer {
    char *data;
    size_t used;
    size_t size;
};

static int reserve(struct buffer *buf, size_t more)
{
    if (buf->data != NULL && buf->used + more <= buf->size)
        return 0;
    size_t size = buf->size ? buf->size : 4096;
    while (size < buf->used + more)
        size *= 2;
    char *grown = realloc(buf->data, size);
    if (grown == NULL)
        return -1;
    buf->data = grown;
    buf->size = size;
    return 0;
}

static int append(struct buffer *buf, const char *bytes, size_t len)
{
    if (reserve(buf, len) != 0)
        return -1;
    memcpy(buf->data + buf->used, bytes, len);
    buf->used += len;
    return 0;
}

static int append_field(struct buffer *buf, const char *bytes, size_t len)
{
    char head[32];
    int n = snprintf(head, sizeof head, " %zu:", len);
    return append(buf, head, (size_t)n) | append(buf, bytes, len);
}

/* Appends the file's text as a field; returns 1 when it could be read. */
static int append_file(struct buffer *buf, const char *path)
{
    FILE *in = fopen(path, "r");
    if (in == NULL)
        return 0;
    struct buffer text = {NULL, 0, 0};
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        append(&text, chunk, n);
    (void)fclose(in); /* read only: closing loses nothing */
    append_field(buf, "1", 1);
    append_field(buf, text.data ? text.data : "", text.used);
    free(text.data);
    return 1;
}

int main(int argc, char **argv)
{
    const char *fd_text = getenv("JXQOSCTL_RECORD_FD");
    if (fd_text == NULL) {
        fprintf(stderr, "tc (jxqosctl recorder): JXQOSCTL_RECORD_FD is not set\n");
        return 0;
    }
    int fd = atoi(fd_text); /* NOLINT(cert-err34-c): jxqosctl sets it to a descriptor it opened */

    struct buffer frame = {NULL, 0, 0};
    int batch = argc == 3 && strcmp(argv[1], "-batch") == 0;
    char head[32];
    int n = snprintf(head, sizeof head, "%cT%d", '\0', argc - 1 + 2);
    append(&frame, head, (size_t)n);
    for (int i = 1; i < argc; i++)
        append_field(&frame, argv[i], strlen(argv[i]));
    if (!batch || !append_file(&frame, argv[2])) {
        append_field(&frame, "0", 1);
        append_field(&frame, "", 0);
    }
    append(&frame, "\n", 1);

    for (size_t done = 0; done < frame.used;) {
        ssize_t w = write(fd, frame.data + done, frame.used - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    free(frame.data);
    return 0;
}
