/* SPDX-License-Identifier: MIT */
/* Device environment of the router platform. */
#ifndef HULENV_HULENV_H
#define HULENV_HULENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* The device's hardware revision number. */
int hulenv_hwrevision(void);

#ifdef __cplusplus
}
#endif

#endif
