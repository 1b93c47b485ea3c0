#include "media/codec/NALU.h"
