/* SPDX-License-Identifier: MIT */
/* The smallest tc: accepts any arguments and exits 0. Linked statically so
 * that the floor it sets is the bare cost of starting a process. */
int main(void) { return 0; }
