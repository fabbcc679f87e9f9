#include "app/app_entry.h"

extern "C" __attribute__((visibility("default"))) int halvorn_app_entry()
{
    return HALVORN_APP_ABI;
}
