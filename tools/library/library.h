// quibra-library: the sysop's tool for the door's library, run in the door's
// working directory. Each subcommand is one function, given the arguments
// after its own name (argv[0] is the subcommand), returning the exit code.
#pragma once

int library_scan(int argc, char** argv);
int library_check(int argc, char** argv);
int library_index(int argc, char** argv);
