// Placeholder: replaced by the host kernel layer.
#include "jbig_host_kernel.h"
