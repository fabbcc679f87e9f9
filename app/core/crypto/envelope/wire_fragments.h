#pragma once
// Between the session manager's encrypted copies and their wire records.

#include "app/core/crypto/session/ciphertext_fragment.h"
#include "app/core/models/ciphertext_fragment_wire.h"

CiphertextFragmentWire toWireFragment(const CiphertextFragment& fragment);
// json::JsonTypeError or b64::Base64Error when a member does not convert.
CiphertextFragment fromWireFragment(const CiphertextFragmentWire& wire);
