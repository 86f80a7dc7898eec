/* SPDX-License-Identifier: MIT */
/* Configuration of the router platform: which accelerated QoS engine it has. */
#ifndef JXCONF_JXCONF_H
#define JXCONF_JXCONF_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when this device supports QoS on a packet engine of that kind. */
int jxconf_airoha_qos_supported(void);
int jxconf_brcm_qos_supported(void);
int jxconf_dakota_qos_supported(void);
int jxconf_grx_qos_supported(void);
int jxconf_isisc_qos_supported(void);
int jxconf_nss_qos_supported(void);
int jxconf_ppe_qos_supported(void);

#ifdef __cplusplus
}
#endif

#endif
