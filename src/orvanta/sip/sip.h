// The SIP message stack: text functions and their records, the header classes, the
// per-leg dialog record and the SIP timer. There is no message object: sessions split a
// datagram into lines and hand single lines to these decoders.
#pragma once

#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_auth_headers.h"
#include "orvanta/sip/sip_dialog.h"
#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_from_to.h"
#include "orvanta/sip/sip_message_reader.h"
#include "orvanta/sip/sip_remote_party_id.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/sip/sip_uri.h"
#include "orvanta/sip/sip_via.h"
