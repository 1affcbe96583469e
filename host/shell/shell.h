// The window shell: one GTK window hosting the web view that shows the embedded page.
#pragma once
