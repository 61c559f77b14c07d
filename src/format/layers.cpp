// Placeholder: replaced by the layer arithmetic.
#include "format/layers.h"
