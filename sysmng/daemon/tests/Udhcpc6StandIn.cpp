// Stands in for busybox's udhcpc6, which Debian does not build: like the
// real client started with -b, it goes to the background at once (the
// parent exits with 0) and stays there, under the name and arguments it was
// started with, until a signal ends it. It leases nothing.

#include <signal.h>
#include <unistd.h>

int main()
{
    pid_t const child = fork();
    if (child < 0)
        return 1;
    if (child > 0)
        return 0;
    setsid();
    for (;;)
        pause();
}
