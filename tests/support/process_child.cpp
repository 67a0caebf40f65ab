// The program the process tests start. "show ARG...": writes each argument
// and then the variable PCBN_PROCESS_VALUE in hexadecimal, one a line, on
// standard output; "copy STATUS": copies standard input to standard error and
// exits with STATUS; "wait": waits a minute.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

namespace {

void ShowHex(const char *text) {
    for (const char *c = text; *c != '\0'; c++) printf("%02x", static_cast<unsigned char>(*c));
    printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "show") == 0) {
        for (int i = 2; i < argc; i++) ShowHex(argv[i]);
        const char *value = getenv("PCBN_PROCESS_VALUE");
        ShowHex(value != nullptr ? value : "(unset)");
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "copy") == 0) {
        int c;
        while ((c = getchar()) != EOF) fputc(c, stderr);
        return atoi(argv[2]);
    }
    if (argc == 2 && strcmp(argv[1], "wait") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    fprintf(stderr, "usage: process_child show ARG... | copy STATUS | wait\n");
    return 2;
}
