// Registration services: the digest computation and nonces (digest.h), the nonce cache
// and its sweeper (nonce_cache.h), the registrar sessions (call_register_session.h) with
// their server transactions (server_transactions.h) and their answer to failed
// authentications (auth_guard.h), the PBX registration client (register_client.h) and
// what the console's PBX timers do (pbx_registration.h).
#pragma once

#include "orvanta/registration/auth_guard.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/digest.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/pbx_registration.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/registration/server_transactions.h"
