// The graphic classes: each decodes a whole stream and renders itself onto a system bitmap.
#pragma once

#include "platform/stream.h"
#include "platform/sysbitmap.h"
