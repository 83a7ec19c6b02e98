/* A shared library with one function and nothing else: what loading any
 * library at all costs, for the start-up floor. */
int velmarix_bench_empty(void) { return 0; }
