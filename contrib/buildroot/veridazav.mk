# SPDX-License-Identifier: MIT
################################################################################
#
# veridazav
#
################################################################################

# The product's copy of the repository and the commit to build.
VERIDAZAV_VERSION = v1.0.0
VERIDAZAV_SITE = https://git.example.org/veridazav.git
VERIDAZAV_SITE_METHOD = git
VERIDAZAV_LICENSE = MIT
VERIDAZAV_LICENSE_FILES = LICENSE
VERIDAZAV_INSTALL_STAGING = YES
VERIDAZAV_DEPENDENCIES = host-pkgconf json-c iniparser

VERIDAZAV_CONF_OPTS = \
	-DVY_BUILD_TESTS=OFF \
	-DVY_BUILD_EXAMPLES=OFF \
	-DVY_DIGEST_FIXED_TEXT=$(call qstrip,$(BR2_PACKAGE_VERIDAZAV_DIGEST_FIXED_TEXT)) \
	-DVY_DIGEST_V11_CHAINING="$(call qstrip,$(BR2_PACKAGE_VERIDAZAV_DIGEST_V11_CHAINING))"

ifeq ($(BR2_PACKAGE_VERIDAZAV_TOOLS),y)
VERIDAZAV_CONF_OPTS += -DVY_BUILD_TOOLS=ON
else
VERIDAZAV_CONF_OPTS += -DVY_BUILD_TOOLS=OFF
endif

$(eval $(cmake-package))
