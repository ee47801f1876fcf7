#include "orvanta/sip/sip_timer.h"
