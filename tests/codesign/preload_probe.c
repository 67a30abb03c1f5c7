/* A shared library that a test preloads into a peer (LD_PRELOAD) from places
 * of different owners and modes. It does nothing: being mapped is the point. */
int preloadProbeMapped(void) { return 1; }
