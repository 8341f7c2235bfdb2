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

// Before gtk_init, while the process has one thread (it sets an environment
// variable): on a machine that draws in software, GDK is told to leave out
// its OpenGL set-up, which loads and starts the system's GL driver in
// gtk_init, a tenth of a second before the window can appear. True when it
// set GDK_GL: the caller takes it out again once gtk_init has read it, so
// that the programs this one starts (the web processes, the browser that
// opens a link) do not inherit it. A GDK_GL that the user set stays.
bool leave_opengl_out_of_gdk(bool software_drawing);

}  // namespace tovaren::platform::gtk
