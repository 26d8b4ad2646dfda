/*
 * Process entry that hands its arguments to sysmngd_main and returns its result.
 */
#include "SysMngService.h"

int main(int argc, char** argv) { return sysmngd_main(argc, argv); }
