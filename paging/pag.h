// The paging library: every package header in one include.
#pragma once

#include "paging/pag_alias.h"
#include "paging/pag_client.h"
#include "paging/pag_daemon.h"
#include "paging/pag_device.h"
#include "paging/pag_filter.h"
#include "paging/pag_macro.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_queue.h"
#include "paging/pag_rule.h"
#include "paging/pag_schema.h"
#include "paging/pag_server.h"
#include "paging/pag_spool.h"
