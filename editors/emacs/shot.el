;;; shot.el --- Stop at a breakpoint in an SDK example and take a picture -*- lexical-binding: t -*-

;; Loaded by shot.sh in an Emacs under Xvfb, with kuvo-dap.el.  Environment:
;; KUVO_SHOT_SOURCE (the C file), KUVO_SHOT_LINE (text of the line to stop
;; at), KUVO_SHOT_DIR (the program folder), KUVO_SHOT_EMULATOR (kuvoemu),
;; KUVO_SHOT_OUT (the PNG).  Exits 0 once the picture is taken at a stop on
;; the breakpoint's line, 1 otherwise.

(require 'cl-lib)

(require 'kuvo-dap)
(require 'dap-ui)

(defvar kuvo-shot--taken nil)

(defun kuvo-shot--fail (why)
  (message "shot: %s" why)
  (with-current-buffer (get-buffer-create "*Messages*")
    (princ (buffer-string) #'external-debugging-output))
  (kill-emacs 1))

(defvar kuvo-shot--line nil "The breakpoint's line.")

(defun kuvo-shot--take (session)
  (redisplay t)
  (let* ((frame (dap--debug-session-active-frame session))
         (line (and frame (gethash "line" frame)))
         (status (call-process "import" nil "*shot*" nil "-window"
                               (frame-parameter nil 'outer-window-id)
                               (getenv "KUVO_SHOT_OUT"))))
    (princ (format "shot: stopped in %s at line %s of %s (breakpoint on line %d); picture %s (import: %s)\n"
                   (and frame (gethash "name" frame)) line (getenv "KUVO_SHOT_SOURCE")
                   kuvo-shot--line (getenv "KUVO_SHOT_OUT") status)
           #'external-debugging-output)
    (kill-emacs (if (and (eq status 0) (equal line kuvo-shot--line)) 0 1))))

(defun kuvo-shot--on-stopped (session)
  (unless kuvo-shot--taken
    (setq kuvo-shot--taken t)
    ;; Let the locals and the other panels fetch and draw.
    (run-with-timer 4 nil #'kuvo-shot--take session)))

(setq inhibit-startup-screen t)
(tool-bar-mode -1)
(menu-bar-mode -1)
(set-frame-size (selected-frame) 1600 900 t)
(setq treemacs-width 26)
(setf (alist-get dap-ui--locals-buffer dap-ui-buffer-configurations nil nil #'equal)
      '((side . right) (slot . 1) (window-width . 0.30)))
(setf (alist-get dap-ui--sessions-buffer dap-ui-buffer-configurations nil nil #'equal)
      '((side . right) (slot . 3) (window-width . 0.30)))
(setf (alist-get dap-ui--breakpoints-buffer dap-ui-buffer-configurations nil nil #'equal)
      '((side . left) (slot . 2) (window-width . 26)))
(set-frame-position (selected-frame) 0 0)
(global-display-line-numbers-mode 1)
(setq dap-auto-configure-features '(sessions locals breakpoints))
(dap-auto-configure-mode 1)
(add-hook 'dap-stopped-hook #'kuvo-shot--on-stopped)
(run-with-timer 60 nil #'kuvo-shot--fail "no stop within 60 seconds")

(find-file (getenv "KUVO_SHOT_SOURCE"))
(goto-char (point-min))
(unless (search-forward (getenv "KUVO_SHOT_LINE") nil t)
  (kuvo-shot--fail "the breakpoint's line is not in the source"))
(beginning-of-line)
(setq kuvo-shot--line (line-number-at-pos))
(dap-breakpoint-add)
;; Stop on the third pass through the loop, so the locals say something.
(cl-letf (((symbol-function 'read-string) (lambda (&rest _) "3")))
  (dap-breakpoint-hit-condition buffer-file-name (dap--get-breakpoint-at-point)))
(dap-debug (list :type "kuvo" :request "launch" :name "hello"
                 :dir (getenv "KUVO_SHOT_DIR")
                 :stopOnEntry :json-false
                 :headless t
                 :emulator (getenv "KUVO_SHOT_EMULATOR")))
