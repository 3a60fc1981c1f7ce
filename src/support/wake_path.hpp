#pragma once
// KV_WAKE_PATH marks a function that the 20 ms and 50 ms loops run on every wake. The compiler
// keeps such functions together in the program's text, so a wake after a sleep (when little of the
// loop is still cached) brings back a few pages of code instead of one for nearly every function.
#define KV_WAKE_PATH [[gnu::hot]]
