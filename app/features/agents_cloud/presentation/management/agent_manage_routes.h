#pragma once
// The route of the full-screen management page: "/agents/<agent id>/manage" shows the page
// of that agent of the owner's list, with the pages it opens stacked above it.

class ProviderContainer;
class RoutePages;

void addAgentManagePages(RoutePages& pages, ProviderContainer& scope);
