// The filter graph manager's control and event interfaces (IMediaControl,
// IMediaEvent, IMediaEventEx) are part of the vocabulary in
// directshow/GZDirectShow.h, where their ownership rules are written. This
// header stays for this folder's sources and tests that name the graph.
#pragma once

#include "directshow/GZDirectShow.h"
