/*
 * Entry point that passes its arguments to sysmngctl_main and returns its result.
 */
#include "CmdGeneral.h"

int main(int argc, char** argv) { return sysmngctl_main(argc, argv); }
