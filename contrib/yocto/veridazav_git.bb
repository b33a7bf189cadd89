# SPDX-License-Identifier: MIT
SUMMARY = "Utility library for the application processes of embedded Linux devices"
DESCRIPTION = "Switchable logging, thread-safe containers and ring buffers, a framed key/value \
packet with a request/reply channel, network configuration, configuration files, digests and \
device access behind a flat C interface; vyctl speaks the packet channel from the shell."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=099117240ca25ab4eee5bc903615fa5c"

# The product's copy of the repository and the commit to build.
VERIDAZAV_GIT_URI ?= "git://git.example.org/veridazav.git;protocol=https;branch=main"
SRC_URI = "${VERIDAZAV_GIT_URI}"
SRCREV ?= "${AUTOREV}"
PV = "1.0.0+git${SRCPV}"
S = "${WORKDIR}/git"

# iniparser comes from meta-oe.
DEPENDS = "json-c iniparser"

inherit cmake pkgconfig

# The digest settings: every component whose digests must match uses the same values. Set
# them in local.conf or a bbappend; the defaults are public.
VERIDAZAV_DIGEST_FIXED_TEXT ?= "q7x2m"
VERIDAZAV_DIGEST_V11_CHAINING ?= "0x5B7C1D2E;0x9A3F6B04;0xC81E57D9;0x2D64A0F3"

EXTRA_OECMAKE = " \
    -DVY_BUILD_TESTS=OFF \
    -DVY_BUILD_EXAMPLES=OFF \
    -DVY_BUILD_TOOLS=ON \
    -DVY_DIGEST_FIXED_TEXT=${VERIDAZAV_DIGEST_FIXED_TEXT} \
    '-DVY_DIGEST_V11_CHAINING=${VERIDAZAV_DIGEST_V11_CHAINING}' \
"

# vyctl (it needs the C++ runtime; the library does not), its bash completion and the Wireshark
# dissector.
PACKAGES =+ "${PN}-tools"
FILES:${PN}-tools = "${bindir}/vyctl ${datadir}/veridazav ${datadir}/bash-completion"
