// Whether this machine draws the window in software: without a GPU render
// node (virtual machines, remote and headless X sessions) WebKit's
// accelerated compositing leaves the page blank, so the page is drawn in
// software from the start, and GDK, which would only set up OpenGL for that
// compositing, is left without it.
#pragma once

namespace tovaren::platform::gtk {

// Asked once per run: GDK and WebKit must agree, so the answer is kept and
// handed on rather than looked up again.
bool draws_in_software();

// The program's first step, before any thread of its own, GLib's or GTK's
// exists: nothing may change the environment once such a thread could read
// it (JavaScriptCore's heap starts one thread while its library loads, before
// main). On a machine that draws in software, GDK is told to leave out its
// OpenGL set-up, which loads and starts the system's GL driver in gtk_init, a
// tenth of a second before the window can appear; the environment is left as
// it was found. A GDK_GL that the user set stays, and rules.
void leave_opengl_out_of_gdk(bool software_drawing);

}  // namespace tovaren::platform::gtk
