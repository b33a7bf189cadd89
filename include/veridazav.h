/**
 * @file veridazav.h
 * @brief VerIdAzav: the whole public interface; includes every family header in subsystem order.
 *
 * Link with the shared library libveridazav.so (pkg-config veridazav, or CMake's
 * find_package(VerIdAzav) and VerIdAzav::veridazav). Every family header can also be included
 * alone from veridazav/.
 */
#ifndef VERIDAZAV_H
#define VERIDAZAV_H

#include "veridazav/common.h"
#include "veridazav/logging.h"
#include "veridazav/log_sink.h"
#include "veridazav/system.h"
#include "veridazav/thread.h"
#include "veridazav/clock.h"
#include "veridazav/version.h"
#include "veridazav/debug_aids.h"
#include "veridazav/list.h"
#include "veridazav/mem_mgr.h"
#include "veridazav/buffer_mgr.h"
#include "veridazav/keyvalue.h"
#include "veridazav/queue.h"
#include "veridazav/packet.h"
#include "veridazav/ring_buffer.h"
#include "veridazav/net_tcp.h"
#include "veridazav/net_service.h"
#include "veridazav/net.h"
#include "veridazav/net_ping.h"
#include "veridazav/net_arp.h"
#include "veridazav/file.h"
#include "veridazav/dev.h"
#include "veridazav/keyvalue_file.h"
#include "veridazav/line_edit.h"
#include "veridazav/dir.h"
#include "veridazav/json_extract.h"
#include "veridazav/ini_file.h"
#include "veridazav/string_util.h"
#include "veridazav/print_buffer.h"
#include "veridazav/base64.h"
#include "veridazav/random.h"
#include "veridazav/security.h"
#include "veridazav/mmap.h"
#include "veridazav/shared_mem.h"
#include "veridazav/uart.h"

#endif /* VERIDAZAV_H */
