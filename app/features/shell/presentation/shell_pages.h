#pragma once
// The shell route's frame and the contacts tab's page, registered with the router's pages.
//
//   addShellPages(pages, scope, hosted);

#include "app/features/shell/presentation/main_shell_desktop.h"

class RoutePages;

void addShellPages(RoutePages& pages, ProviderContainer& scope, ShellHosted hosted);
