#pragma once

#include "model/chain.h"
#include "model/json_reading.h"

namespace vorlane {

// The stored form of chains: an object whose keys are the field names. Every key
// is optional when reading (absent or null takes the default; "id" a new UUID);
// a key present with the wrong type throws json::DecodeError.
json::Json encodeChainSource(const ChainSource& source);
ChainSource decodeChainSource(const json::Json& value);

// Writes every key except "plugin", which is left out for a wire.
json::Json encodeChain(const Chain& chain);
Chain decodeChain(const json::Json& value);

}  // namespace vorlane
