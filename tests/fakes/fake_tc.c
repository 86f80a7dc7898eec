/* A tc program for tests: appends each command line to $FAKE_TC_LOG as
 * "$ tc ARGS", followed for "-batch FILE" by the file's text, and exits with
 * the code of the first rule of $FAKE_TC_RULES ("text=code;text=code") whose
 * text occurs in the command line or the script, else 0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char script[65536];

static int rule_code(const char *cmdline)
{
    const char *rules = getenv("FAKE_TC_RULES");
    if (rules == NULL)
        return 0;
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", rules);
    for (char *rule = strtok(copy, ";"); rule != NULL; rule = strtok(NULL, ";")) {
        char *eq = strrchr(rule, '=');
        if (eq == NULL)
            continue;
        *eq = '\0';
        if (strstr(cmdline, rule) != NULL || strstr(script, rule) != NULL)
            return atoi(eq + 1);
    }
    return 0;
}

int main(int argc, char **argv)
{
    char cmdline[1024] = "tc";
    for (int i = 1; i < argc; i++) {
        size_t used = strlen(cmdline);
        snprintf(cmdline + used, sizeof cmdline - used, " %s", argv[i]);
    }
    if (argc == 3 && strcmp(argv[1], "-batch") == 0) {
        FILE *in = fopen(argv[2], "r");
        if (in != NULL) {
            size_t n = fread(script, 1, sizeof script - 1, in);
            script[n] = '\0';
            fclose(in);
        }
    }
    const char *log_path = getenv("FAKE_TC_LOG");
    if (log_path != NULL) {
        FILE *log = fopen(log_path, "a");
        if (log != NULL) {
            fprintf(log, "$ %s\n%s", cmdline, script);
            fclose(log);
        }
    }
    return rule_code(cmdline);
}
