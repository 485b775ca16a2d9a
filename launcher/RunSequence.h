// One launch from start to exit: bind the runtime, read the command line, check the security
// policy, open the archive, prepare manifest and configuration, start the runtime with the host
// objects and the managed domain manager, run the application and stop.
#pragma once

// Runs the launch on the main thread and gives the process exit code: the application's result
// after a run, 1 after a reported failure, 2 after a screen, 10 after -i, 11 after -u, or the
// result a failing step passed on. Registers Teardown as an exit handler first, so that an exit
// from anywhere later (the application's own included) still cleans up.
int RunLoader(int argc, char* const* argv);

// Releases what the launch set up for the runtime: the shared configuration blocks, the in-memory
// configuration and its temporary file, the application's arguments, and (debug mode) the console
// control handler. Each part forgets what it freed, so any number of calls is safe.
void Teardown();
